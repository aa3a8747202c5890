# A leaf that reserves 16 bytes of stack and releases them in the delay slot of its return, and the
# function right after it.
	.set noreorder
	.set noat
	.text
leaf:
	addiu $sp, $sp, -16
	sw $4, 0($sp)
	lw $2, 0($sp)
	jr $31
leaf_last:
	addiu $sp, $sp, 16
leaf_next:
	addiu $2, $zero, 1
	jr $31
	nop
leaf_end:
