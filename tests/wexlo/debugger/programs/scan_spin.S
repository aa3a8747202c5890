# A function that ends in an unconditional branch to itself, and the function after it.
	.set noreorder
	.set noat
	.text
spin:
	addiu $2, $zero, 1
spin_loop:
	beq $zero, $zero, spin_loop
	nop
spin_next:
	jr $31
	nop
spin_end:
