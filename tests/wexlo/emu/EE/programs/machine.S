# The machine at work at once: the root counters started, a GIF DMA transfer from RAM, a VU1 program
# started through COP2, and a loop that keeps writing while they run.
#   a0 = the GIF packet's physical address, a1 = its quadword count, a2 = the VU1 program's start,
#   a3 = where the loop writes, t0 = the loop's count.
	.set noreorder
	.text
machine_run:
	li	$t8, 0xB0000020		# T0_COMP
	li	$t1, 0x0800
	sw	$t1, 0($t8)
	li	$t8, 0xB0000010		# T0_MODE: bus clock, compare interrupt, counting
	li	$t1, 0x0180
	sw	$t1, 0($t8)
	li	$t8, 0xB0000810		# T1_MODE: bus clock / 16, counting
	li	$t1, 0x0081
	sw	$t1, 0($t8)
	li	$t8, 0xB000E000		# D_CTRL: DMA on
	li	$t1, 1
	sw	$t1, 0($t8)
	li	$t8, 0xB000A010		# D2_MADR
	sw	$a0, 0($t8)
	li	$t8, 0xB000A020		# D2_QWC
	sw	$a1, 0($t8)
	li	$t8, 0xB000A000		# D2_CHCR: from memory, normal mode, start
	li	$t1, 0x0101
	sw	$t1, 0($t8)
	ctc2	$a2, $vi31		# CMSAR1: VU1 starts
	li	$t8, 0xB0000000		# T0_COUNT
machine_loop:
	addu	$t3, $t3, $t0
	sw	$t3, 0($a3)
	lw	$t4, 0($t8)
	sw	$t4, 4($a3)
	addiu	$a3, $a3, 8
	addiu	$t0, $t0, -1
	bne	$t0, $zero, machine_loop
	nop
machine_run_end:
	nop
