// A well-formed shared library without the web view entry point: the window must keep its plain
// banner when banner_web.so is such a library.
extern "C" __attribute__((visibility("default"))) int veldrin_not_the_banner(void) { return 1; }
