# Code that the scanner alone would cut after the first return; the tests declare one function over
# its first 16 bytes.
	.set noreorder
	.set noat
	.text
known:
	addiu $2, $zero, 1
	jr $31
	nop
known_tail:
	addiu $3, $zero, 2
known_next:
	jr $31
	nop
known_end:
