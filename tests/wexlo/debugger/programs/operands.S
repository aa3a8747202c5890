# One store, one load and one instruction without a memory operand, each based on register 2, for the
# memory operand of the instruction at pc.
	.set noreorder
	.set noat
	.text
operand_store:
	sw $3, -4($2)
operand_load:
	lw $4, 8($2)
operand_alu:
	addiu $4, $2, 8
operand_end:
