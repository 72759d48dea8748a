// SPDX-License-Identifier: MIT
// BRINDEL_EXPORT marks what the Brindel libraries offer their callers: the classes (with their
// type information and virtual tables, which exceptions and derived classes need), the exception
// types and the functions of the installed headers. The libraries are built with hidden
// visibility, so whatever is not marked stays inside them. Plain data structs and inline code
// have no symbols of their own and carry no mark. Every exported class with virtual functions
// has one of them defined in the library (the exceptions their destructor), so that its type
// information and virtual table live in one library only.
//
// BRINDEL_HIDDEN keeps a private member function of an exported class inside the library: no
// caller outside can reach it, so it is no part of the interface. (A private function that inline
// code of the headers calls stays exported.)
#pragma once

#define BRINDEL_EXPORT __attribute__((visibility("default")))
#define BRINDEL_HIDDEN __attribute__((visibility("hidden")))
