# One case per label: a few instructions and a taken branch to `done`, which ends the block.
	.set noreorder
	.text
	.macro	END
	b	done
	nop
	.endm
	.macro	CASE name
	.globl	\name
\name:
	.endm

	CASE addu_r0
	addu	$0, $4, $5
	END
	CASE lb_r0
	lb	$0, 0($4)
	END
	CASE addu
	addu	$6, $4, $5
	END
	CASE subu
	subu	$6, $4, $5
	END
	CASE add_wraps
	add	$6, $4, $5
	END
	CASE addi_wraps
	addi	$6, $4, 1
	END
	CASE nor
	nor	$6, $4, $5
	END
	CASE slt
	slt	$6, $4, $5
	END
	CASE sltu
	sltu	$6, $4, $5
	END
	CASE slti
	slti	$6, $4, -1
	END
	CASE sltiu
	sltiu	$6, $4, -1
	END
	CASE andi
	andi	$6, $4, 0xF0F0
	END
	CASE ori
	ori	$6, $4, 0xF0F0
	END
	CASE xori
	xori	$6, $4, 0xFFFF
	END
	CASE lui
	lui	$6, 0x8001
	END
	CASE sra
	sra	$6, $4, 4
	END
	CASE srl
	srl	$6, $4, 4
	END
	CASE sll
	sll	$6, $4, 4
	END
	CASE srav
	srav	$6, $4, $5
	END
	CASE srlv
	srlv	$6, $4, $5
	END
	CASE sllv
	sllv	$6, $4, $5
	END
	CASE mult
	mult	$4, $5
	END
	CASE multu
	multu	$4, $5
	END
	CASE div
	div	$0, $4, $5
	END
	CASE divu
	divu	$0, $4, $5
	END
	CASE hilo_moves
	mthi	$4
	mtlo	$5
	mfhi	$6
	mflo	$7
	END
	CASE lb
	lb	$6, 0($4)
	END
	CASE lbu
	lbu	$6, 0($4)
	END
	CASE lh
	lh	$6, 0($4)
	END
	CASE lhu
	lhu	$6, 0($4)
	END
	CASE lw
	lw	$6, 0($4)
	END
	CASE lw_no_delay
	lw	$6, 0($4)
	addu	$7, $6, $6
	END
	CASE sb
	sb	$5, 1($4)
	END
	CASE sh
	sh	$5, 2($4)
	END
	CASE sw
	sw	$5, -4($4)
	END
	CASE lwl
	lwl	$6, 0($4)
	END
	CASE lwr
	lwr	$6, 0($4)
	END
	CASE swl
	swl	$5, 0($4)
	END
	CASE swr
	swr	$5, 0($4)
	END
	CASE cop0_moves
	mtc0	$4, $14
	mfc0	$6, $14
	END
	CASE rfe
	rfe
	END
	CASE unimplemented
	.word	0x4c000000
	END
	# The link is written before the condition is read: r31 becomes the (positive) link address,
	# so the branch is not taken and the block runs on into the next case's code.
	CASE bltzal_r31
	.word	0x07f00002		# bltzal $31, +2
	nop
	END
	CASE bgezal
	bgezal	$4, 1f
	nop
	nop
1:	END
	# jalr $5, $5: the jump goes to the link address it has just written.
	CASE jalr_same
	.word	0x00a02809
	nop
	addiu	$6, $0, 1
	END
	CASE jal_link
	jal	jal_target
	nop
	CASE jal_target
	END
	CASE not_taken
	bne	$0, $0, 1f
	addiu	$6, $0, 1
	addiu	$6, $6, 1
1:	END
	CASE ten
	addiu	$6, $0, 1
	addiu	$6, $6, 1
	addiu	$6, $6, 1
	addiu	$6, $6, 1
	addiu	$6, $6, 1
	addiu	$6, $6, 1
	addiu	$6, $6, 1
	addiu	$6, $6, 1
	END
	CASE two
	END
	CASE syscall_in_slot
	b	1f
	syscall
1:	END
	CASE syscall_plain
	syscall
	CASE after_syscall
	END
	# IRX import stubs: their table's magic word lies 24 bytes or more below the stub, the library's
	# name 12 bytes above it. Function 5 of sysmem has no host routine, 14 (the kernel's printf) has.
	CASE import_table
	.word	0x41e00000
	.word	0, 0
	.ascii	"sysmem\0\0"
	.word	0, 0
	CASE import_stub
	j	import_target
	addiu	$0, $0, 5
	CASE import_after
	END
	CASE kprintf_stub
	j	import_target
	addiu	$0, $0, 14
	CASE kprintf_after
	END
	CASE import_target
	addiu	$6, $0, 7
	END
	CASE jump_a0
	j	0xa0
	nop
	# COP2 words: funct 1 with the rs field of MTC2, and funct 0 with it.
	CASE cop2_funct
	.word	0x48800001
	END
	CASE cop2_basic
	.word	0x48800000
	END
	CASE jr_r5
	jr	$5
	nop
	CASE spin_case
	b	spin_case
	nop
	.globl	done
done:
	nop
