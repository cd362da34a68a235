// CFullListener: a TCP listener on 127.0.0.1 (port chosen by the system) whose accept
// queue is already full, so a further connect to it stays pending. Release() accepts
// and closes one queued connection to make room; the pending connect then completes at
// the client's next SYN (about 1 s). The object owns both sockets and closes them when
// it goes. Test thread only.
#ifndef VEMRA_TESTS_SUPPORT_FULLLISTENER_H
#define VEMRA_TESTS_SUPPORT_FULLLISTENER_H

class CFullListener
{
public:
    CFullListener();
    ~CFullListener();

    CFullListener(const CFullListener&) = delete;
    CFullListener& operator=(const CFullListener&) = delete;

    void Release();

    int listener;
    int filler;
    int port;
};

#endif
