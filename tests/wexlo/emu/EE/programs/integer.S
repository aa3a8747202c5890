# Integer cases. Each case starts at its label and ends at its _end label; inputs in a0-a3
# ($4-$7), results in v0 and v1 ($2, $3), HI and LO.
	.set noreorder
	.set noat
	.text
int_addiu:
	addiu $2, $4, 1
int_addiu_end:
int_addi_ovf:
	addi $2, $4, 1
int_addi_ovf_end:
int_add_ovf:
	add $2, $4, $5
int_add_ovf_end:
int_sub_ovf:
	sub $2, $4, $5
int_sub_ovf_end:
int_dadd_ovf:
	dadd $2, $4, $5
int_dadd_ovf_end:
int_daddi_ovf:
	daddi $2, $4, 1
int_daddi_ovf_end:
int_dsub_ovf:
	dsub $2, $4, $5
int_dsub_ovf_end:
int_dsubu:
	dsubu $2, $4, $5
int_dsubu_end:
int_slt:
	slt $2, $4, $5
	sltu $3, $4, $5
int_slt_end:
int_sltiu:
	sltiu $2, $4, -1
	slti $3, $4, -1
int_sltiu_end:
int_lui:
	lui $2, 0x8001
	ori $3, $2, 0xFFFF
int_lui_end:
int_movz:
	movz $2, $4, $5
	movn $3, $4, $5
int_movz_end:
int_sra:
	sra $2, $4, 4
	srl $3, $4, 4
int_sra_end:
int_srlv:
	srlv $2, $4, $5
	dsrav $3, $4, $5
int_srlv_end:
int_dsra32:
	dsra32 $2, $4, 4
	dsll32 $3, $4, 4
int_dsra32_end:
int_div_min:
	div $0, $4, $5
int_div_min_end:
int_div_zero:
	div $0, $4, $5
int_div_zero_end:
int_divu_zero:
	divu $0, $4, $5
int_divu_zero_end:
int_multu:
	multu $0, $4, $5
int_multu_end:
int_mult_rd:
	mult $2, $4, $5
int_mult_rd_end:
int_madd:
	mthi $6
	mtlo $7
	madd $2, $4, $5
int_madd_end:
int_madd1:
	mthi1 $6
	mtlo1 $7
	madd1 $2, $4, $5
	mfhi1 $3
int_madd1_end:
int_div1:
	div1 $0, $4, $5
	mflo1 $2
	mfhi1 $3
int_div1_end:
int_lwr0:
	lwr $2, 0($4)
int_lwr0_end:
int_lwr2:
	lwr $2, 2($4)
int_lwr2_end:
int_lq:
	lq $2, 7($4)
int_lq_end:
int_lq_zero:
	lq $0, 0($4)
int_lq_zero_end:
int_mtsab:
	mtsab $4, 0
	mfsa $2
int_mtsab_end:
int_mtsah:
	mtsah $4, 0
	mfsa $2
int_mtsah_end:
int_regimm_free:
	.word 0x04040000 # REGIMM rt = 4, a free slot
int_regimm_free_end:
int_mmi_free:
	.word 0x70000002 # MMI funct 2, a free slot
int_mmi_free_end:
int_teq:
	teq $4, $5
int_teq_end:
int_syscall:
	syscall
int_syscall_end:
int_break:
	break
int_break_end:
int_lw_counter:
	lw $2, 0($4)
int_lw_counter_end:
int_ld_counter:
	ld $2, 0($4)
int_ld_counter_end:

# Unaligned accesses: the access, then an instruction that shows execution goes on.
	.macro misaligned name, op
\name:
	\op $2, 1($4)
	addiu $3, $0, 7
\name\()_end:
	.endm
	misaligned ae_lh, lh
	misaligned ae_lhu, lhu
	misaligned ae_lw, lw
	misaligned ae_lwu, lwu
	misaligned ae_ld, ld
	misaligned ae_sh, sh
	misaligned ae_sw, sw
	misaligned ae_sd, sd

# The unaligned pairs: a word or doubleword at any byte address.
pair_lw:
	lwl $2, 3($4)
	lwr $2, 0($4)
pair_lw_end:
pair_ld:
	ldl $2, 7($4)
	ldr $2, 0($4)
pair_ld_end:
pair_sw:
	swl $5, 3($4)
	swr $5, 0($4)
pair_sw_end:
pair_sd:
	sdl $5, 7($4)
	sdr $5, 0($4)
pair_sd_end:
