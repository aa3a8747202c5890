# A forward J to a block after the function's return that jumps back into its loop: the block
# belongs to the function.
	.set noreorder
	.set noat
	.text
outer:
	addiu $2, $zero, 0
outer_loop:
	addiu $2, $2, 1
	j outer_far
	nop
outer_return:
	jr $31
	nop
outer_far:
	addiu $3, $zero, 1
outer_jumpback:
	j outer_loop
	nop
outer_next:
	jr $31
	nop
jumpback_end:
