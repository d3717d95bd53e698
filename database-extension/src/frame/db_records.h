// Records that the database adapter fills from the grammar tables.
#pragma once

#include <string>

// One column of the parser's result table and its declared length.
struct item_pair {
    std::string name;
    int length = 0;
};

struct CPrimitive {
    std::string name;
    int type = 0;
    bool stype = false;
    std::string expression;
    std::string receiver;
};
bool operator==(const CPrimitive& a, const CPrimitive& b);
bool operator<(const CPrimitive& a, const CPrimitive& b);
bool operator>(const CPrimitive& a, const CPrimitive& b);

struct CTemplateObj {
    std::string name;
    std::string templateText;
    bool checked = false;
    bool secondFlag = false;
    std::string description;
};

struct receiver_parent {
    std::string name;
};
bool operator==(const receiver_parent& a, const receiver_parent& b);
// True when the left name sorts after the right one.
bool operator<(const receiver_parent& a, const receiver_parent& b);
