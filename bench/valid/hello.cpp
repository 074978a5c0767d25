// The floor for starting a C++ program: print one line and end.
#include <iostream>

int main() {
  std::cout << "kestrix version v0.0.0\n";
  return 0;
}
