// The report tests' browser harness, built into this binary too.
#include "../report/browser.cpp"
