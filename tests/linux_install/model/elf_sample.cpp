// A small program for the executable-copy tests: prints its arguments, so a
// copy that lost anything it needs would not print the same.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string all = "sample";
  for (int i = 1; i < argc; ++i) all += std::string(" ") + argv[i];
  std::puts(all.c_str());
  return 0;
}
