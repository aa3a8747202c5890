# Branch and jump cases. Each case starts at its label and ends at its _end label; v0 ($2) counts the
# delay slot, v1 ($3) the instruction after it, which a taken branch skips.
	.set noreorder
	.set noat
	.text
	.macro case2 name, op
\name:
	\op $4, $5, \name\()_end
	addiu $2, $2, 1
	addiu $3, $3, 1
\name\()_end:
	.endm
	.macro case1 name, op
\name:
	\op $4, \name\()_end
	addiu $2, $2, 1
	addiu $3, $3, 1
\name\()_end:
	.endm
	case2 br_beq, beq
	case2 br_bne, bne
	case1 br_blez, blez
	case1 br_bgtz, bgtz
	case1 br_bltz, bltz
	case1 br_bgez, bgez
	case1 br_bltzal, bltzal
	case1 br_bgezal, bgezal
	case2 br_beql, beql
	case2 br_bnel, bnel
	case1 br_blezl, blezl
	case1 br_bgtzl, bgtzl
	case1 br_bltzl, bltzl
	case1 br_bgezl, bgezl
	case1 br_bltzall, bltzall
	case1 br_bgezall, bgezall

# J and JAL to their end; JR and JALR to the address in a0.
br_j:
	j br_j_end
	addiu $2, $2, 1
	addiu $3, $3, 1
br_j_end:
br_jal:
	jal br_jal_end
	addiu $2, $2, 1
	addiu $3, $3, 1
br_jal_end:
br_jr:
	jr $4
	addiu $2, $2, 1
	addiu $3, $3, 1
br_jr_end:
br_jalr:
	jalr $6, $4
	addiu $2, $2, 1
	addiu $3, $3, 1
br_jalr_end:
br_jalr_rd0:
	jalr $0, $4
	addiu $2, $2, 1
	addiu $3, $3, 1
br_jalr_rd0_end:
# rd = rs: the jump goes to the old value, and the link replaces it.
br_jalr_same:
	.word 0x00802009 # jalr $4, $4, which the assembler refuses
	addiu $2, $2, 1
	addiu $3, $3, 1
br_jalr_same_end:

# An overflow in a delay slot: the branch does not reach its target.
br_delay_exception:
	beq $0, $0, br_delay_exception_end
	add $7, $4, $5
	addiu $3, $3, 1
br_delay_exception_end:

# Eight ADDUs, a taken BEQ and an SLL in its delay slot.
cost_block:
	addu $8, $8, $9
	addu $8, $8, $9
	addu $8, $8, $9
	addu $8, $8, $9
	addu $8, $8, $9
	addu $8, $8, $9
	addu $8, $8, $9
	addu $8, $8, $9
	beq $0, $0, cost_block_end
	sll $0, $0, 0
cost_block_end:

# A load that misses the TLB inside a counted loop: the cancelled load leaves t0 and the loop
# goes on.
cancel_loop:
	lw $8, 0($4)
	addiu $2, $2, 1
	bne $2, $5, cancel_loop
	nop
cancel_loop_end:
	beq $0, $0, cancel_loop_end
	nop

# An entry point that runs into a loop waiting for events.
idle_entry:
	nop
idle_loop:
	beq $0, $0, idle_loop
	nop
