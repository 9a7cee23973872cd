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

// The leak checker's tracking of dynamically loaded libraries' thread-local
// blocks goes wrong once a GL driver has been loaded and unloaded (it then
// reads a stale block list and dies after every test has passed). Those blocks
// are the system libraries', not ours: they are not tracked.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
