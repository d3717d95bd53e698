// The least any rules listing does: read the saved rules once.
#include <cstdio>
#include <exception>

#include <zolk/devices_file.h>

int main() {
  try {
    std::printf("%zu\n", zolk::load_devices().size());
    return 0;
  } catch (std::exception const& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
