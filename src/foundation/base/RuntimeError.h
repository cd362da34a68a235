// An environment-caused fatal condition carried through an exception (thrown as a
// pointer). Owns a copy of the message; the file is a string constant and is not copied.
#ifndef VEMRA_FOUNDATION_BASE_RUNTIMEERROR_H
#define VEMRA_FOUNDATION_BASE_RUNTIMEERROR_H

class CRuntimeError
{
public:
    CRuntimeError(const char* msg, const char* file, int line);
    ~CRuntimeError();
    CRuntimeError(const CRuntimeError&) = delete;
    CRuntimeError& operator=(const CRuntimeError&) = delete;

    const char* GetMsg() const { return m_msg; }
    const char* GetFile() const { return m_file; }
    int GetLineNo() const { return m_line; }

private:
    char* m_msg;
    const char* m_file;
    int m_line;
};

#endif
