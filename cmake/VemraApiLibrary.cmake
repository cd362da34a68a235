# vemra_api_library(<target>
#                   VERSION_SCRIPT <file>
#                   INTERFACE_HEADER <file>
#                   CONFIG_TEMPLATE <file>
#                   PKGCONFIG_TEMPLATE <file>
#                   [LINK_OPTIONS <option>...])
#
# The steps both client libraries share once their shared library <target> exists and links
# what it needs: every symbol hidden but those the version script exports (archived symbols
# are not exported either), the project version as library version and its major number as
# SONAME version; installed with <INTERFACE_HEADER>, the common API header and the catalogue's
# public headers under <includedir>/vemra_qe, a CMake package (<target>Config.cmake from
# CONFIG_TEMPLATE, a same-major version file, the exported target vemra::<target>) and a
# pkg-config file <target>.pc from PKGCONFIG_TEMPLATE. LINK_OPTIONS follow the version-script
# options on the link line. The templates see @VEMRA_PC_PREFIX_FROM_PCDIR@, the install prefix
# relative to the pkg-config directory, so an installation works under any prefix.
# Every install rule belongs to the component named <target>, so one library built alone
# (--target <target>) installs alone: cmake --install <dir> --component <target>.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

function(vemra_api_library target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG ""
    "VERSION_SCRIPT;INTERFACE_HEADER;CONFIG_TEMPLATE;PKGCONFIG_TEMPLATE" "LINK_OPTIONS")
  foreach(required VERSION_SCRIPT INTERFACE_HEADER CONFIG_TEMPLATE PKGCONFIG_TEMPLATE)
    if(NOT ARG_${required})
      message(FATAL_ERROR "vemra_api_library(${target}): ${required} is missing")
    endif()
  endforeach()

  target_link_options(${target} PRIVATE
    -Wl,--version-script=${ARG_VERSION_SCRIPT} -Wl,--exclude-libs,ALL ${ARG_LINK_OPTIONS})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${ARG_VERSION_SCRIPT})

  # Public headers: the library's interface and what it includes (the records).
  get_property(ftdfield_public_headers GLOBAL PROPERTY VEMRA_FTDFIELD_PUBLIC_HEADERS)
  set(public_headers ${ARG_INTERFACE_HEADER}
      ${PROJECT_BINARY_DIR}/src/userapi_qe/generated/VemraFtdcApiCommon.h ${ftdfield_public_headers})
  set(include_subdir ${CMAKE_INSTALL_INCLUDEDIR}/vemra_qe)
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${include_subdir}>)

  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${target})
  install(FILES ${public_headers} DESTINATION ${include_subdir} COMPONENT ${target})
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  install(EXPORT ${target}Targets NAMESPACE vemra:: DESTINATION ${package_dir} COMPONENT ${target})
  configure_package_config_file(${ARG_CONFIG_TEMPLATE}
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake DESTINATION ${package_dir} COMPONENT ${target})

  file(RELATIVE_PATH VEMRA_PC_PREFIX_FROM_PCDIR "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" VEMRA_PC_PREFIX_FROM_PCDIR "${VEMRA_PC_PREFIX_FROM_PCDIR}")
  configure_file(${ARG_PKGCONFIG_TEMPLATE} ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT ${target})
endfunction()
