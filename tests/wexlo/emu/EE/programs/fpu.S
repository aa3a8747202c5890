# Floating-point cases. Each case starts at its label and ends at its _end label; fd is $f2, fs $f4,
# ft $f5 (for SQRT.S $f0); general registers a0-a1 ($4, $5) in, v0-v1 ($2, $3) out.
	.set noreorder
	.set noat
	.text
fpu_add:
	add.s $f2, $f4, $f5
fpu_add_end:
fpu_sub:
	sub.s $f2, $f4, $f5
fpu_sub_end:
fpu_mul:
	mul.s $f2, $f4, $f5
fpu_mul_end:
fpu_div:
	div.s $f2, $f4, $f5
fpu_div_end:
fpu_sqrt:
	# The unit reads the operand from ft, the cross tools write fs: both are $f0 here.
	sqrt.s $f2, $f0
fpu_sqrt_end:
fpu_rsqrt:
	rsqrt.s $f2, $f4, $f5
fpu_rsqrt_end:
fpu_abs:
	abs.s $f2, $f4
fpu_abs_end:
fpu_neg:
	neg.s $f2, $f4
fpu_neg_end:
fpu_mov:
	mov.s $f2, $f4
fpu_mov_end:
fpu_adda:
	adda.s $f4, $f5
fpu_adda_end:
fpu_suba:
	suba.s $f4, $f5
fpu_suba_end:
fpu_mula:
	mula.s $f4, $f5
fpu_mula_end:
fpu_madd:
	madd.s $f2, $f4, $f5
fpu_madd_end:
fpu_msub:
	msub.s $f2, $f4, $f5
fpu_msub_end:
fpu_madda:
	madda.s $f4, $f5
fpu_madda_end:
fpu_msuba:
	msuba.s $f4, $f5
fpu_msuba_end:
fpu_max:
	max.s $f2, $f4, $f5
fpu_max_end:
fpu_min:
	min.s $f2, $f4, $f5
fpu_min_end:
fpu_c_f:
	c.f.s $f4, $f5
fpu_c_f_end:
fpu_c_eq:
	c.eq.s $f4, $f5
fpu_c_eq_end:
fpu_c_lt:
	c.lt.s $f4, $f5
fpu_c_lt_end:
fpu_c_le:
	c.le.s $f4, $f5
fpu_c_le_end:
fpu_cvt_s:
	cvt.s.w $f2, $f4
fpu_cvt_s_end:
fpu_cvt_w:
	# cvt.w.s $f2, $f4: the assembler refuses it for this processor.
	.word 0x46002024 | (2 << 6)
fpu_cvt_w_end:
fpu_mfc1:
	mfc1 $2, $f4
fpu_mfc1_end:
fpu_mtc1:
	mtc1 $4, $f4
fpu_mtc1_end:
fpu_cfc1:
	cfc1 $2, $0
	cfc1 $3, $31
	cfc1 $6, $5
	cfc1 $0, $31
fpu_cfc1_end:
fpu_ctc1:
	ctc1 $4, $0
	ctc1 $5, $31
	ctc1 $4, $7
fpu_ctc1_end:
fpu_lwc1:
	lwc1 $f5, 0($4)
fpu_lwc1_end:
fpu_swc1:
	swc1 $f5, 0($4)
fpu_swc1_end:
# Branches: the delay slot counts in v0, the instruction after it in v1, the target in a2.
fpu_bc1t:
	bc1t fpu_bc1t_target
	addiu $2, $2, 1
	addiu $3, $3, 1
fpu_bc1t_end:
	nop
fpu_bc1t_target:
	addiu $6, $6, 1
fpu_bc1f:
	bc1f fpu_bc1f_target
	addiu $2, $2, 1
	addiu $3, $3, 1
fpu_bc1f_end:
	nop
fpu_bc1f_target:
	addiu $6, $6, 1
fpu_bc1tl:
	bc1tl fpu_bc1tl_target
	addiu $2, $2, 1
	addiu $3, $3, 1
fpu_bc1tl_end:
	nop
fpu_bc1tl_target:
	addiu $6, $6, 1
fpu_bc1fl:
	bc1fl fpu_bc1fl_target
	addiu $2, $2, 1
	addiu $3, $3, 1
fpu_bc1fl_end:
	nop
fpu_bc1fl_target:
	addiu $6, $6, 1
# A multiply-add through memory: f5 = [a0], f4 = [a0 + 4], ACC = f4 * f5, f2 = ACC + f4 * f5,
# [a0 + 8] = f2.
fpu_program:
	lwc1 $f5, 0($4)
	lwc1 $f4, 4($4)
	mula.s $f4, $f5
	madd.s $f2, $f4, $f5
	swc1 $f2, 8($4)
	c.lt.s $f4, $f2
	bc1t fpu_program_end
	nop
	addiu $2, $0, 1
fpu_program_end:
	nop
