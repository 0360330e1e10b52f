#include "Wake.h"

// Kept in this object so a program using only the wake service links nothing else.
#include "moc_Wake.cpp"
