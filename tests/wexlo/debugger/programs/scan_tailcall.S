# Tail calls: a J back to an earlier function ends its caller, unless a forward branch passes it.
	.set noreorder
	.set noat
	.text
callee:
	jr $31
	nop
tail:
	addiu $2, $zero, 1
	j callee
	nop
tail_next:
	addiu $2, $zero, 2
	bne $4, $zero, tail_next_skip
	nop
	j callee
	nop
tail_next_skip:
	jr $31
	nop
tail_after:
	jr $31
	nop
tailcall_end:
