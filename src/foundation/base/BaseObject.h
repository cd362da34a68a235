// Common base of the self-describing foundation classes. Holds no data. An object
// answers isA() true for its own class name and for those of all its bases; checkType()
// guards destructors and dumps against objects that are not (or no longer) of a class.
#ifndef VEMRA_FOUNDATION_BASE_BASEOBJECT_H
#define VEMRA_FOUNDATION_BASE_BASEOBJECT_H

class CLogger;

class CBaseObject
{
public:
    virtual ~CBaseObject() = default;

    // Derived classes answer true for their own name and otherwise ask their base.
    virtual bool isA(const char* className);

    // Writes the object's state to the logger, one line per item, nested items one
    // indent deeper.
    virtual void output(CLogger* logger, int indent = 0) = 0;

    virtual const char* getType();

    // Throws a new CDesignError("Invalid Object", file, line) as a pointer when
    // isA(className) is false.
    void checkType(const char* className, const char* file, int line);
};

#endif
