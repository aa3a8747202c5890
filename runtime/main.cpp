// Entry of the game process.
#include <cstdio>

int main(int argc, char** argv)
{
    const char* program = argc > 0 && argv[0] ? argv[0] : "quorel";
    std::fprintf(stderr, "usage: %s <user-owned-boot-elf>\n", program);
    return 2;
}
