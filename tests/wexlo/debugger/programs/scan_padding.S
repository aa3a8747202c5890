# A function whose return is followed, after its delay slot, by two zero words and then the next
# function on a 16-byte boundary.
	.set noreorder
	.set noat
	.text
padded:
	addiu $2, $zero, 1
	addiu $3, $zero, 2
	addiu $4, $zero, 3
	addiu $5, $zero, 4
	jr $31
	nop
padded_zeros:
	.word 0
	.word 0
padded_next:
	jr $31
	nop
padded_end:
