// Faults the sanitizer build must report, one per argument. A sanitizer
// configuration that quietly lost its leak checker or its UB checks would
// still pass every other test; these cases make that visible.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int Leak() {
  int* lost = new int[25];
  lost[0] = 1;
  std::printf("%d\n", lost[0]);
  lost = nullptr;  // the only pointer to the block is gone
  return 0;
}

int OverflowHeap(int index) {
  std::unique_ptr<char[]> block(new char[8]);
  std::memset(block.get(), 0, 8);
  return block[index];
}

int OverflowSignedInt(int value) { return value + INT_MAX; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // The index and operand come from the command line, so the compiler cannot
  // see the fault coming and remove it.
  const int n = argc > 2 ? std::atoi(argv[2]) : 8;
  if (std::strcmp(argv[1], "leak") == 0) return Leak();
  if (std::strcmp(argv[1], "heap-overflow") == 0) return OverflowHeap(n);
  if (std::strcmp(argv[1], "signed-overflow") == 0) return OverflowSignedInt(n) == 0 ? 3 : 0;
  return 2;
}
