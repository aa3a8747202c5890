# Builds an ordering table of four words below 0x1000 with IOP DMA channel 6: the channel's enable
# (DPCR bit 27) and its interrupt enable (DICR bit 22), the channel's address and size, then the
# control word that starts it. The spin ends the block after the store.
	.set noreorder
	.text
	.globl ot_start, ot_spin
ot_start:
	lui	$8, 0x1F80
	lui	$9, 0x0800
	sw	$9, 0x10F0($8)
	lui	$9, 0x0040
	sw	$9, 0x10F4($8)
	addiu	$9, $0, 0x1000
	sw	$9, 0x10E0($8)
	addiu	$9, $0, 4
	sw	$9, 0x10E4($8)
	lui	$9, 0x1100
	ori	$9, $9, 0x0002
	sw	$9, 0x10E8($8)
ot_spin:
	b	ot_spin
	nop
