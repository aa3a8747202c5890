# COP0, TLB and cache cases. Each case starts at its label and ends at its _end label; inputs in
# a0-a3 ($4-$7), results in v0 and v1 ($2, $3).
	.set noreorder
	.set noat
	.text
c0_count_rt0:
	mfc0 $0, $9
c0_count_rt0_end:
c0_count_twice:
	mfc0 $2, $9
	mfc0 $3, $9
c0_count_twice_end:
c0_status:
	mfc0 $2, $12
c0_status_end:
c0_debug:
	mfc0 $2, $24
c0_debug_end:
c0_config:
	mtc0 $4, $16
	mfc0 $2, $16
c0_config_end:
c0_ei:
	ei
c0_ei_end:
c0_di:
	di
c0_di_end:
c0_eret:
	eret
c0_eret_end:
c0_bc0t:
	bc0t 1f
	addiu $2, $0, 1
	addiu $3, $0, 1
1:
c0_bc0t_end:
c0_bc0f:
	bc0f 1f
	addiu $2, $0, 1
	addiu $3, $0, 1
1:
c0_bc0f_end:
c0_bc0tl:
	bc0tl 1f
	addiu $2, $0, 1
	addiu $3, $0, 1
1:
c0_bc0tl_end:
c0_bc0fl:
	bc0fl 1f
	addiu $2, $0, 1
	addiu $3, $0, 1
1:
c0_bc0fl_end:
# TLB writes take the entry from a0 (PageMask), a1 (EntryHi), a2 (EntryLo0), a3 (EntryLo1) and the
# index from v0.
c0_tlbwi:
	mtc0 $4, $5
	mtc0 $5, $10
	mtc0 $6, $2
	mtc0 $7, $3
	mtc0 $2, $0
	tlbwi
c0_tlbwi_end:
c0_tlbwr:
	mtc0 $4, $5
	mtc0 $5, $10
	mtc0 $6, $2
	mtc0 $7, $3
	mtc0 $2, $1
	tlbwr
c0_tlbwr_end:
# Probes for the EntryHi in a1; the index found in v0.
c0_tlbp:
	mtc0 $5, $10
	tlbp
	mfc0 $2, $0
c0_tlbp_end:
# Reads entry v0 back: PageMask, EntryHi, EntryLo0, EntryLo1 into a0-a3.
c0_tlbr:
	mtc0 $2, $0
	tlbr
	mfc0 $4, $5
	mfc0 $5, $10
	mfc0 $6, $2
	mfc0 $7, $3
c0_tlbr_end:
# A load and a store through a1, the value stored from a0, the value loaded in v0.
c0_store_load:
	sw $4, 0($5)
	lw $2, 0($5)
c0_store_load_end:
c0_load:
	lw $2, 0($5)
c0_load_end:
# The cache operations on the address in a1; TagLo from a0 before, into v0 after.
c0_cache_10:
	mtc0 $4, $28
	cache 0x10, 0($5)
	mfc0 $2, $28
c0_cache_10_end:
c0_cache_11:
	mtc0 $4, $28
	cache 0x11, 0($5)
	mfc0 $2, $28
c0_cache_11_end:
c0_cache_12:
	mtc0 $4, $28
	cache 0x12, 0($5)
	mfc0 $2, $28
c0_cache_12_end:
c0_cache_13:
	mtc0 $4, $28
	cache 0x13, 0($5)
	mfc0 $2, $28
c0_cache_13_end:
c0_cache_14:
	mtc0 $4, $28
	cache 0x14, 0($5)
	mfc0 $2, $28
c0_cache_14_end:
c0_cache_16:
	mtc0 $4, $28
	cache 0x16, 0($5)
	mfc0 $2, $28
c0_cache_16_end:
c0_cache_18:
	mtc0 $4, $28
	cache 0x18, 0($5)
	mfc0 $2, $28
c0_cache_18_end:
c0_cache_1a:
	mtc0 $4, $28
	cache 0x1a, 0($5)
	mfc0 $2, $28
c0_cache_1a_end:
c0_cache_1c:
	mtc0 $4, $28
	cache 0x1c, 0($5)
	mfc0 $2, $28
c0_cache_1c_end:
c0_cache_07:
	cache 0x07, 0($5)
	cache 0x0c, 0($5)
c0_cache_07_end:
c0_cache_05:
	cache 0x05, 0($5)
c0_cache_05_end:
