// Built into every test program, and into the game itself in sanitizer
// builds (the whole-program tests run it). LeakSanitizer reads these
// suppressions whether or not LSAN_OPTIONS names a file, so a plain `ctest` in
// a sanitizer build reports the same leaks as scripts/test: none from system
// libraries the tests cannot free (the GL driver, X11, D-Bus).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa\n"
         "leak:libdbus\n"
         "leak:libX11\n";
}
