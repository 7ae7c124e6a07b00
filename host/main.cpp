// ravelbox: the sample host over libRavelbox.so.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") != 0) {
        std::fprintf(stderr, "ravelbox: unknown command '%s'\n", argv[1]);
        return 2;
    }
    std::printf("ravelbox %s\n", RAVELBOX_VERSION);
    return 0;
}
