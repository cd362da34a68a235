/*
 * Makes TLS clients for schemes starting with "ssl" from one client context per factory, set to
 * verify peers against the default trust store plus anchors added later. A file-local count of
 * live factories keeps a one-mutex lock array alive from the first factory's construction to the
 * last one's destruction. The OpenSSL init calls repeat for each factory, which OpenSSL allows.
 */
#include "comm/sslnetwork/SslNetworkFactory.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "comm/network/ServiceName.h"
#include "comm/sslnetwork/SslClient.h"

const char* SSL_NETWORK_NAME = "ssl";

pthread_mutex_t** CSslNetworkFactory::m_pLock = nullptr;

namespace {

// Factories alive; the lock array lives while there is one. Factories are made and
// destroyed on one thread (they change the chain, which is not locked either).
int g_factoryCount = 0;

}  // namespace

CSslNetworkFactory::CSslNetworkFactory() : m_pContext(nullptr)
{
    RegisterFactory();
    // Post-increment: only the factory that finds the count at 0 makes the array.
    if (g_factoryCount++ == 0) {
        m_pLock = new pthread_mutex_t*[1];
        m_pLock[0] = new pthread_mutex_t;
        pthread_mutex_init(m_pLock[0], nullptr);
    }
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    m_pContext = SSL_CTX_new(TLS_client_method());
    // When the context cannot be made it stays null: clients then fail with "client SSL_new
    // error", and both trust-anchor calls return false.
    if (m_pContext != nullptr) {
        SSL_CTX_set_verify(m_pContext, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_default_verify_paths(m_pContext);
        // The channel layer retries a write from its queue, which may have moved and
        // grown, and takes a partial write as progress.
        SSL_CTX_set_mode(m_pContext,
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
}

CSslNetworkFactory::~CSslNetworkFactory()
{
    if (m_pInstance == this) {
        m_pInstance = m_pNext;
    }
    if (m_pContext != nullptr) {
        SSL_CTX_free(m_pContext);
    }
    // Pre-decrement: the factory that brings the count from 1 to 0 frees the array.
    if (--g_factoryCount == 0) {
        pthread_mutex_destroy(m_pLock[0]);
        delete m_pLock[0];
        delete[] m_pLock;
        m_pLock = nullptr;
    }
}

CClientBase* CSslNetworkFactory::CreateClient(CServiceName* name)
{
    if (strncmp(name->GetScheme(), SSL_NETWORK_NAME, 3) == 0) {
        return new CSslClient(m_pContext);
    }
    return CNetworkFactory::CreateClient(name);
}

bool CSslNetworkFactory::LoadTrustAnchors(const char* caFile, const char* caPath)
{
    // With both sources null nothing is loaded and false is returned.
    if (m_pContext == nullptr || (caFile == nullptr && caPath == nullptr)) {
        return false;
    }
    return SSL_CTX_load_verify_locations(m_pContext, caFile, caPath) == 1;
}

bool CSslNetworkFactory::AddTrustAnchor(X509* certificate)
{
    if (m_pContext == nullptr || certificate == nullptr) {
        return false;
    }
    return X509_STORE_add_cert(SSL_CTX_get_cert_store(m_pContext), certificate) == 1;
}

unsigned long CSslNetworkFactory::SSL_GetID_Callback()
{
    return static_cast<unsigned long>(pthread_self());
}

void CSslNetworkFactory::SSL_Lock_Callback(int mode, int index, const char* file, int line)
{
    (void)file;
    (void)line;
    // Only index 0 has a mutex, and none exists while no factory is alive; such calls do nothing.
    // Mode bit 1 asks for the lock, its absence for the release.
    if (m_pLock == nullptr || index != 0) {
        return;
    }
    if ((mode & 1) != 0) {
        pthread_mutex_lock(m_pLock[index]);
    } else {
        pthread_mutex_unlock(m_pLock[index]);
    }
}
