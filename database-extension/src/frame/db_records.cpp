/*
 * Compares records by name alone, so two primitives with equal names count as equal whatever their
 * other fields hold.
 */
#include "frame/db_records.h"

bool operator==(const CPrimitive& a, const CPrimitive& b) { return a.name == b.name; }
bool operator<(const CPrimitive& a, const CPrimitive& b) { return a.name < b.name; }
bool operator>(const CPrimitive& a, const CPrimitive& b) { return a.name > b.name; }

bool operator==(const receiver_parent& a, const receiver_parent& b) { return a.name == b.name; }
bool operator<(const receiver_parent& a, const receiver_parent& b) { return a.name > b.name; }
