// Character facet with Windows-1251 case mapping, for the pattern locale of
// the grammar parser: Cyrillic capitals and small letters fold onto each
// other, while classification keeps the classic table.
#pragma once

#include <locale>

class ctype_cp1251 : public std::ctype<char> {
public:
    // Classic table, not deleted, reference count 0: the locale that
    // receives the facet owns it.
    ctype_cp1251();
    ~ctype_cp1251() override;

    // Class test that also knows the upper half of the code page.
    virtual bool is(mask m, char c) const;

protected:
    char do_toupper(char c) const override;
    using std::ctype<char>::do_toupper;
    char do_tolower(char c) const override;
    using std::ctype<char>::do_tolower;

private:
    // Entry k classifies byte 0x100 - k (1..128); entry 0 is unused.
    mask upperHalfMasks[129];
};
