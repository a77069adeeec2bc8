// Font tables for the font tests, built in code.
#pragma once
#include "yRecord.h"

// A language entry with face and size (and optional style, colour...).
inline yRecord* font_language(const char* lang, const char* face, long size)
{
    yRecord* r = new yRecord;
    if (lang)
        r->SetCString('lang', lang, 0);
    r->SetCString('FFam', face, 0);
    r->SetInt32('FSiz', size, 0);
    return r;
}

inline yRecord* font_platform(const char* name, std::initializer_list<yRecord*> languages)
{
    yRecord* p = new yRecord;
    p->SetCString('name', name, 0);
    for (yRecord* l : languages)
        p->AddChild(l, 0x7FFFFFFF);
    return p;
}

inline yRecord* font_entry(const char* id, std::initializer_list<yRecord*> platforms)
{
    yRecord* f = new yRecord;
    f->SetCString('fnID', id, 0);
    for (yRecord* p : platforms)
        f->AddChild(p, 0x7FFFFFFF);
    return f;
}

inline yRecord font_table(std::initializer_list<yRecord*> entries)
{
    yRecord t;
    for (yRecord* e : entries)
        t.AddChild(e, 0x7FFFFFFF);
    return t;
}
