// CSslNetworkFactory: serves TLS clients for schemes beginning with "ssl" ("ssl",
// "ssl6"); everything else goes down the chain. No static instance exists, so these
// schemes find no transport unless a program makes one; the constructor puts the new
// factory at the head of the process-wide chain, and the destructor takes it off again
// when it is still the head (factories made later must go first).
//
// Owns the TLS client context. Peers are verified as a standard TLS client does: the
// certificate chain against the trust anchors (the system's default store, plus any
// given with LoadTrustAnchors or AddTrustAnchor) and the certificate against the host
// of the location (see CSslClient). Set the trust anchors before any client is made;
// afterwards the context is only read, so clients may run on any thread.
#ifndef VEMRA_COMM_SSLNETWORK_SSLNETWORKFACTORY_H
#define VEMRA_COMM_SSLNETWORK_SSLNETWORKFACTORY_H

#include <pthread.h>

#include <openssl/ssl.h>

#include "comm/network/NetworkFactory.h"

extern const char* SSL_NETWORK_NAME;  // "ssl"

class CSslNetworkFactory : public CNetworkFactory
{
public:
    CSslNetworkFactory();
    ~CSslNetworkFactory() override;

    CClientBase* CreateClient(CServiceName* name) override;
    using CNetworkFactory::CreateClient;

    // Adds the certificates of a PEM file and/or a hashed directory (either may be
    // null) to the trust anchors; false when OpenSSL refuses them.
    bool LoadTrustAnchors(const char* caFile, const char* caPath);
    // Adds one certificate (the caller keeps its own reference); false when refused.
    bool AddTrustAnchor(X509* certificate);

    SSL_CTX* GetContext() const { return m_pContext; }

    // Locking hooks kept for old thread-unsafe TLS libraries; nothing installs them.
    static unsigned long SSL_GetID_Callback();
    static void SSL_Lock_Callback(int mode, int index, const char* file, int line);

    // One mutex, made with the first factory and freed with the last.
    static pthread_mutex_t** m_pLock;

private:
    SSL_CTX* m_pContext;
};

#endif
