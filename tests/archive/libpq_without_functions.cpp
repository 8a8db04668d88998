// Built as libpq.so.5 for a test: a library of that name that has none of libpq's
// functions, as a broken or foreign installation would.
extern "C" int TolvrinNotLibpq() { return 0; }
