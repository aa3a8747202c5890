# One instruction of every operation the decode tables name, for comparing their names with the
# cross tools' disassembler. Never executed.
	.set noreorder
	.set noat
	.text
corpus:
	# Standard
	j corpus
	jal corpus
	beq $1, $2, corpus
	bne $1, $2, corpus
	blez $1, corpus
	bgtz $1, corpus
	addi $1, $2, -3
	addiu $1, $2, 3
	slti $1, $2, 3
	sltiu $1, $2, 3
	andi $1, $2, 3
	ori $1, $2, 3
	xori $1, $2, 3
	lui $1, 0x1234
	beql $1, $2, corpus
	bnel $1, $2, corpus
	blezl $1, corpus
	bgtzl $1, corpus
	daddi $1, $2, 3
	daddiu $1, $2, 3
	ldl $1, 3($2)
	ldr $1, 3($2)
	lq $1, 16($2)
	sq $1, 16($2)
	lb $1, 1($2)
	lh $1, 2($2)
	lwl $1, 3($2)
	lw $1, 4($2)
	lbu $1, 1($2)
	lhu $1, 2($2)
	lwr $1, 3($2)
	lwu $1, 4($2)
	sb $1, 1($2)
	sh $1, 2($2)
	swl $1, 3($2)
	sw $1, 4($2)
	sdl $1, 3($2)
	sdr $1, 3($2)
	swr $1, 3($2)
	cache 0x18, 0($2)
	lwc1 $f1, 4($2)
	pref 0, 0($2)
	lqc2 $vf1, 16($2)
	ld $1, 8($2)
	swc1 $f1, 4($2)
	sqc2 $vf1, 16($2)
	sd $1, 8($2)
	# SPECIAL
	sll $1, $2, 3
	srl $1, $2, 3
	sra $1, $2, 3
	sllv $1, $2, $3
	srlv $1, $2, $3
	srav $1, $2, $3
	jr $1
	jalr $3, $1
	movz $1, $2, $3
	movn $1, $2, $3
	syscall
	break
	sync
	mfhi $1
	mthi $1
	mflo $1
	mtlo $1
	dsllv $1, $2, $3
	dsrlv $1, $2, $3
	dsrav $1, $2, $3
	mult $1, $2, $3
	multu $1, $2, $3
	div $0, $2, $3
	divu $0, $2, $3
	add $1, $2, $3
	addu $1, $2, $3
	sub $1, $2, $3
	subu $1, $2, $3
	and $1, $2, $3
	or $1, $2, $3
	xor $1, $2, $3
	nor $1, $2, $3
	mfsa $1
	mtsa $1
	slt $1, $2, $3
	sltu $1, $2, $3
	dadd $1, $2, $3
	daddu $1, $2, $3
	dsub $1, $2, $3
	dsubu $1, $2, $3
	tge $1, $2
	tgeu $1, $2
	tlt $1, $2
	tltu $1, $2
	teq $1, $2
	tne $1, $2
	dsll $1, $2, 3
	dsrl $1, $2, 3
	dsra $1, $2, 3
	dsll32 $1, $2, 3
	dsrl32 $1, $2, 3
	dsra32 $1, $2, 3
	# REGIMM
	bltz $1, corpus
	bgez $1, corpus
	bltzl $1, corpus
	bgezl $1, corpus
	tgei $1, 3
	tgeiu $1, 3
	tlti $1, 3
	tltiu $1, 3
	teqi $1, 3
	tnei $1, 3
	bltzal $1, corpus
	bgezal $1, corpus
	bltzall $1, corpus
	bgezall $1, corpus
	mtsab $1, 3
	mtsah $1, 3
	# MMI
	madd $1, $2, $3
	maddu $1, $2, $3
	plzcw $1, $2
	mfhi1 $1
	mthi1 $1
	mflo1 $1
	mtlo1 $1
	mult1 $1, $2, $3
	multu1 $1, $2, $3
	div1 $0, $2, $3
	divu1 $0, $2, $3
	madd1 $1, $2, $3
	maddu1 $1, $2, $3
	pmfhl.lw $1
	pmthl.lw $1
	psllh $1, $2, 3
	psrlh $1, $2, 3
	psrah $1, $2, 3
	psllw $1, $2, 3
	psrlw $1, $2, 3
	psraw $1, $2, 3
	# MMI0
	paddw $1, $2, $3
	psubw $1, $2, $3
	pcgtw $1, $2, $3
	pmaxw $1, $2, $3
	paddh $1, $2, $3
	psubh $1, $2, $3
	pcgth $1, $2, $3
	pmaxh $1, $2, $3
	paddb $1, $2, $3
	psubb $1, $2, $3
	pcgtb $1, $2, $3
	paddsw $1, $2, $3
	psubsw $1, $2, $3
	pextlw $1, $2, $3
	ppacw $1, $2, $3
	paddsh $1, $2, $3
	psubsh $1, $2, $3
	pextlh $1, $2, $3
	ppach $1, $2, $3
	paddsb $1, $2, $3
	psubsb $1, $2, $3
	pextlb $1, $2, $3
	ppacb $1, $2, $3
	pext5 $1, $3
	ppac5 $1, $3
	# MMI1
	pabsw $1, $3
	pceqw $1, $2, $3
	pminw $1, $2, $3
	padsbh $1, $2, $3
	pabsh $1, $3
	pceqh $1, $2, $3
	pminh $1, $2, $3
	pceqb $1, $2, $3
	padduw $1, $2, $3
	psubuw $1, $2, $3
	pextuw $1, $2, $3
	padduh $1, $2, $3
	psubuh $1, $2, $3
	pextuh $1, $2, $3
	paddub $1, $2, $3
	psubub $1, $2, $3
	pextub $1, $2, $3
	qfsrv $1, $2, $3
	# MMI2
	pmaddw $1, $2, $3
	psllvw $1, $2, $3
	psrlvw $1, $2, $3
	pmsubw $1, $2, $3
	pmfhi $1
	pmflo $1
	pinth $1, $2, $3
	pmultw $1, $2, $3
	pdivw $2, $3
	pcpyld $1, $2, $3
	pmaddh $1, $2, $3
	phmadh $1, $2, $3
	pand $1, $2, $3
	pxor $1, $2, $3
	pmsubh $1, $2, $3
	phmsbh $1, $2, $3
	pexeh $1, $3
	prevh $1, $3
	pmulth $1, $2, $3
	pdivbw $2, $3
	pexew $1, $3
	prot3w $1, $3
	# MMI3
	pmadduw $1, $2, $3
	psravw $1, $2, $3
	pmthi $1
	pmtlo $1
	pinteh $1, $2, $3
	pmultuw $1, $2, $3
	pdivuw $2, $3
	pcpyud $1, $2, $3
	por $1, $2, $3
	pnor $1, $2, $3
	pexch $1, $3
	pcpyh $1, $3
	pexcw $1, $3
	# COP0
	mfc0 $1, $12
	mtc0 $1, $12
	bc0f corpus
	bc0t corpus
	bc0fl corpus
	bc0tl corpus
	tlbr
	tlbwi
	tlbwr
	tlbp
	eret
	ei
	di
	# COP1
	mfc1 $1, $f2
	cfc1 $1, $31
	mtc1 $1, $f2
	ctc1 $1, $31
	bc1f corpus
	bc1t corpus
	bc1fl corpus
	bc1tl corpus
	add.s $f1, $f2, $f3
	sub.s $f1, $f2, $f3
	mul.s $f1, $f2, $f3
	div.s $f1, $f2, $f3
	sqrt.s $f1, $f2
	abs.s $f1, $f2
	mov.s $f1, $f2
	neg.s $f1, $f2
	rsqrt.s $f1, $f2, $f3
	adda.s $f1, $f2
	suba.s $f1, $f2
	mula.s $f1, $f2
	madd.s $f1, $f2, $f3
	msub.s $f1, $f2, $f3
	madda.s $f1, $f2
	msuba.s $f1, $f2
	.word 0x46001064 # cvt.w.s $f1, $f2: the assembler refuses it for this processor
	max.s $f1, $f2, $f3
	min.s $f1, $f2, $f3
	c.f.s $f1, $f2
	c.eq.s $f1, $f2
	c.lt.s $f1, $f2
	c.le.s $f1, $f2
	cvt.s.w $f1, $f2
corpus_end:
