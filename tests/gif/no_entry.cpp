// A library named gif89a.fne that lacks the GetNewInf entry point.
extern "C" __attribute__((visibility("default"))) int NotTheEntryPoint() { return 0; }
