// The component linked into the program instead of loaded from gif89a.fne: for a program that
// cannot load libraries (the browser build). Its entry point gives the same information record,
// commands and notifications as gif89a.fne's GetNewInf; GifComponent::Linked takes it.
#pragma once

#include "gif/component/abi.h"

extern "C" const void* VELDRIN_CDECL veldrin_linked_GetNewInf();
