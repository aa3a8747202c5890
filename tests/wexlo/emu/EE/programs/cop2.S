# COP2 cases: each label runs to its _end label. a0 points at data; t0 carries values.
	.set noreorder
	.text
c2_lqc2:
	lqc2	$vf1, 0x18($a0)
c2_lqc2_end:
c2_lqc2_vf0:
	lqc2	$vf0, 0($a0)
c2_lqc2_vf0_end:
c2_sqc2:
	sqc2	$vf0, 0x20($a0)
	sqc2	$vf2, 0x30($a0)
c2_sqc2_end:
c2_qmfc2:
	qmfc2	$t0, $vf5
c2_qmfc2_end:
c2_qmfc2_i:
	qmfc2.i	$t0, $vf5
c2_qmfc2_i_end:
c2_qmfc2_zero:
	qmfc2	$zero, $vf5
c2_qmfc2_zero_end:
c2_qmfc2_zero_i:
	qmfc2.i	$zero, $vf5
c2_qmfc2_zero_i_end:
c2_qmtc2:
	qmtc2	$t0, $vf6
c2_qmtc2_end:
c2_qmtc2_vf0:
	qmtc2	$t0, $vf0
c2_qmtc2_vf0_end:
c2_qmtc2_vf0_i:
	qmtc2.i	$t0, $vf0
c2_qmtc2_vf0_i_end:
c2_cfc2_status:
	cfc2	$t0, $vi16
c2_cfc2_status_end:
c2_cfc2_i_reg:
	cfc2.i	$t0, $vi21
c2_cfc2_i_reg_end:
c2_r_round_trip:
	ctc2	$t0, $vi20
	cfc2	$t1, $vi20
c2_r_round_trip_end:
c2_ctc2_fbrst:
	ctc2	$t0, $vi28
c2_ctc2_fbrst_end:
c2_ctc2_i_clip:
	ctc2.i	$t0, $vi18
c2_ctc2_i_clip_end:
c2_ctc2_ignored:
	ctc2	$t0, $vi0
	ctc2	$t0, $vi17
	ctc2	$t0, $vi26
	ctc2	$t0, $vi29
c2_ctc2_ignored_end:
c2_ctc2_vi5:
	ctc2	$t0, $vi5
c2_ctc2_vi5_end:
c2_cmsar1:
	ctc2	$t0, $vi31
c2_cmsar1_end:
c2_bc2t:
	bc2t	1f
	addiu	$t1, $zero, 1
	addiu	$t2, $zero, 1
1:
c2_bc2t_end:
c2_bc2fl:
	bc2fl	1f
	addiu	$t1, $zero, 1
	addiu	$t2, $zero, 1
1:
c2_bc2fl_end:
c2_vcallms:
	vcallms	0x100
c2_vcallms_end:
c2_vcallmsr:
	vcallmsr	$vi27
c2_vcallmsr_end:
c2_macro:
	vaddx.xyzw	$vf1, $vf2, $vf3x
c2_macro_end:
