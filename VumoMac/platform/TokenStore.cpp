#include "TokenStore.h"

// Kept in this object so a program using only the token store links nothing else.
#include "moc_TokenStore.cpp"
