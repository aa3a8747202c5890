# Stores four words through the RAM mirror at 0x00200100 (RAM offset 0x100 with 2 MiB exposed) and
# ends in a system call. Only relative branches: the same bytes run from the boot ROM and from RAM.
# The spin is what the tests place at the exception vector.
	.set noreorder
	.text
	.globl loop_start, loop_syscall, spin
loop_start:
	lui	$8, 0x0020
	ori	$8, $8, 0x0100
	addiu	$9, $0, 4
	addiu	$10, $0, 0x11
1:	sw	$10, 0($8)
	addiu	$10, $10, 0x11
	addiu	$9, $9, -1
	bne	$9, $0, 1b
	addiu	$8, $8, 4
loop_syscall:
	syscall
spin:
	b	spin
	nop
