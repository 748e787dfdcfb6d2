#include <cstdio>

int main() {
  std::puts("pelira-console");
  return 0;
}
