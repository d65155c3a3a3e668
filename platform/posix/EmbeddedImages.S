/* The firmware images as read-only data of the executable. Each image is included byte for byte
   from the image folder (passed to the assembler as an include path) and bracketed by two
   symbols, updater_image_<id>_begin and updater_image_<id>_end. */

.macro UPDATER_IMAGE id
  .section .rodata.updater_images,"a",@progbits
  .balign 16
  .globl updater_image_\id\()_begin
  .type updater_image_\id\()_begin, @object
updater_image_\id\()_begin:
  .incbin "\id\().bin"
  .globl updater_image_\id\()_end
updater_image_\id\()_end:
  .size updater_image_\id\()_begin, updater_image_\id\()_end - updater_image_\id\()_begin
.endm

UPDATER_IMAGE 142
UPDATER_IMAGE 143
UPDATER_IMAGE 144
UPDATER_IMAGE 145

/* No executable stack. */
.section .note.GNU-stack,"",@progbits
