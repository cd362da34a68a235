// A misuse of a component carried through an exception (thrown as a pointer, for
// example by CBaseObject::checkType). Owns a copy of the message; the file is a string
// constant and is not copied.
#ifndef VEMRA_FOUNDATION_BASE_DESIGNERROR_H
#define VEMRA_FOUNDATION_BASE_DESIGNERROR_H

class CDesignError
{
public:
    CDesignError(const char* msg, const char* file, int line);
    ~CDesignError();
    CDesignError(const CDesignError&) = delete;
    CDesignError& operator=(const CDesignError&) = delete;

    const char* GetMsg() const { return m_msg; }
    const char* GetFile() const { return m_file; }
    int GetLineNo() const { return m_line; }

private:
    char* m_msg;
    const char* m_file;
    int m_line;
};

#endif
