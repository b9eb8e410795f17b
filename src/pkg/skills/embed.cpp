// The skill file is assembled into the binary at build time.
#include <cstddef>

#ifndef DRAXL_SKILL_FILE
#error DRAXL_SKILL_FILE must name the skill file
#endif

__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global draxl_skill_md_begin\n"
        "draxl_skill_md_begin:\n"
        ".incbin \"" DRAXL_SKILL_FILE "\"\n"
        ".global draxl_skill_md_end\n"
        "draxl_skill_md_end:\n"
        ".byte 0\n"
        ".previous\n");
