#include "Notifier.h"

// Kept in this object so a program using only this service links nothing else.
#include "moc_Notifier.cpp"
