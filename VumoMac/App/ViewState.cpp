#include "ViewState.h"

#include "moc_ViewState.cpp"
