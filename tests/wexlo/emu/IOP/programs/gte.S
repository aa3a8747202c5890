# Transforms three vertices with the geometry coprocessor: control registers set with CTC2, the
# vertices loaded with LWC2 from the table at $4, RTPT and AVSZ3 (as command words: COP2 takes its
# command from funct), then the screen positions and the average Z stored with SWC2 at $5 and MAC0
# and FLAG read back into $10 and $11. Ends in a spin.
	.set noreorder
	.text
	.globl gte_start, gte_spin
gte_start:
	# RT = identity (R11 = R22 = R33 = 1.0), TR = (0, 0, 0x1000)
	addiu	$8, $0, 0x1000
	ctc2	$8, $0
	ctc2	$0, $1
	ctc2	$8, $2
	ctc2	$0, $3
	ctc2	$8, $4
	ctc2	$0, $5
	ctc2	$0, $6
	ctc2	$8, $7
	# OFX = 160.0, OFY = 120.0, H = 0x200, DQA = -0x100, DQB = 0x1000000, ZSF3 = 0x555
	lui	$9, 0x00A0
	ctc2	$9, $24
	lui	$9, 0x0078
	ctc2	$9, $25
	addiu	$9, $0, 0x200
	ctc2	$9, $26
	addiu	$9, $0, -0x100
	ctc2	$9, $27
	lui	$9, 0x0100
	ctc2	$9, $28
	addiu	$9, $0, 0x555
	ctc2	$9, $29
	lwc2	$0, 0($4)
	lwc2	$1, 4($4)
	lwc2	$2, 8($4)
	lwc2	$3, 12($4)
	lwc2	$4, 16($4)
	lwc2	$5, 20($4)
	.word	0x4A080030	# RTPT
	.word	0x4B08002D	# AVSZ3
	swc2	$12, 0($5)
	swc2	$13, 4($5)
	swc2	$14, 8($5)
	swc2	$7, 12($5)
	mfc2	$10, $24
	cfc2	$11, $31
gte_spin:
	b	gte_spin
	nop
