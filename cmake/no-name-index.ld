/* Dropped from every linked program and library: the name indexes g++ writes beside split debug
   information. gdb builds its own index from the debug information, so nothing reads them, and in a
   program that links most of the bridge they are the largest part of what the debug sections hold. */
SECTIONS
{
  /DISCARD/ : { *(.debug_gnu_pubnames) *(.debug_gnu_pubtypes) }
}
INSERT AFTER .comment;
