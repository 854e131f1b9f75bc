// A well-formed library that exports none of the framework's entry points.
extern "C" int sparkle_standin_unrelated() {
  return 0;
}
