/*
 * Gives OpenSSL a socket BIO whose writes use MSG_NOSIGNAL. MakeMethod builds the method table
 * from the static read, write, ctrl, create and destroy callbacks. NewSslSocketBio stores the
 * socket number in the BIO's data pointer, and SocketOf reads it back on each call. The read and
 * write callbacks return the system call's result unchanged. They mark the BIO for retry only on
 * transient errno values, which OpenSSL then reports as a want-read or want-write condition rather
 * than a failure.
 */
#include "comm/sslnetwork/SslSocketBio.h"

#include <sys/socket.h>
#include <cerrno>
#include <cstdint>

namespace {

int SocketOf(BIO* bio)
{
    // The socket number is stored as a pointer-sized integer in the BIO data, not as a pointer to
    // anything.
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

bool Retryable(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == EINPROGRESS;
}

int BioWrite(BIO* bio, const char* data, int length)
{
    // Clearing first keeps a retry flag from an earlier call from surviving a successful or fatal
    // result.
    BIO_clear_retry_flags(bio);
    if (length <= 0) {
        return 0;
    }
    ssize_t result = send(SocketOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (result < 0 && Retryable(errno)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(result);
}

int BioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    if (size <= 0) {
        return 0;
    }
    ssize_t result = recv(SocketOf(bio), buffer, static_cast<size_t>(size), 0);
    if (result < 0 && Retryable(errno)) {
        BIO_set_retry_read(bio);
    }
    return static_cast<int>(result);
}

long BioCtrl(BIO* bio, int command, long number, void* pointer)
{
    (void)number;
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    // Answering this control lets OpenSSL's fd queries find the socket.
    case BIO_C_GET_FD:
        if (pointer != nullptr) {
            *static_cast<int*>(pointer) = SocketOf(bio);
        }
        return SocketOf(bio);
    default:
        return 0;
    }
}

int BioCreate(BIO* bio)
{
    BIO_set_data(bio, nullptr);
    return 1;
}

int BioDestroy(BIO* bio)
{
    // Nothing is closed here, because the BIO never owns the socket.
    return bio != nullptr ? 1 : 0;
}

BIO_METHOD* MakeMethod()
{
    BIO_METHOD* method = BIO_meth_new(
        BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "no-signal socket");
    if (method == nullptr) {
        return nullptr;
    }
    BIO_meth_set_write(method, BioWrite);
    BIO_meth_set_read(method, BioRead);
    BIO_meth_set_ctrl(method, BioCtrl);
    BIO_meth_set_create(method, BioCreate);
    BIO_meth_set_destroy(method, BioDestroy);
    return method;
}

}  // namespace

BIO* NewSslSocketBio(int socket)
{
    // Made once, on first use, and kept for the life of the process.
    static BIO_METHOD* method = MakeMethod();
    if (method == nullptr) {
        return nullptr;
    }
    BIO* bio = BIO_new(method);
    if (bio == nullptr) {
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
    // BioCreate leaves init unset, so the BIO counts as ready only after the socket is stored.
    BIO_set_init(bio, 1);
    return bio;
}
