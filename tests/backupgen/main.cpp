// backupgen OUT_DIR [options]: writes a generated backup folder.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [options]\n", argv[0]);
        return 2;
    }
    return 0;
}
