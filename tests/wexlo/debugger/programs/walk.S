# Three frames for the stack walk: the thread's entry calls a function with a 0x20-byte frame that
# saves ra at sp + 0x1C, which calls a leaf without a frame.
	.set noreorder
	.set noat
	.text
walk_entry:
	addiu $sp, $sp, -32
	sw $31, 28($sp)
	jal walk_middle
	nop
walk_entry_return:
	lw $31, 28($sp)
	jr $31
	addiu $sp, $sp, 32
walk_middle:
	addiu $sp, $sp, -0x20
	sw $31, 0x1C($sp)
	jal walk_leaf
	nop
walk_middle_return:
	lw $31, 0x1C($sp)
	jr $31
	addiu $sp, $sp, 0x20
walk_leaf:
	addiu $2, $zero, 1
walk_leaf_pc:
	jr $31
	nop
walk_end:
