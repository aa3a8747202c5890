# Multimedia cases. rd is $2, rs $4, rt $5 throughout; each case starts at its label and ends at
# its _end label.
	.set noreorder
	.set noat
	.text
# Every lane operation once, in a row: the tests find each by the name its decoded word carries.
mmi_lanes:
	paddw $2, $4, $5
	psubw $2, $4, $5
	paddh $2, $4, $5
	psubh $2, $4, $5
	paddb $2, $4, $5
	psubb $2, $4, $5
	paddsw $2, $4, $5
	psubsw $2, $4, $5
	paddsh $2, $4, $5
	psubsh $2, $4, $5
	paddsb $2, $4, $5
	psubsb $2, $4, $5
	padduw $2, $4, $5
	psubuw $2, $4, $5
	padduh $2, $4, $5
	psubuh $2, $4, $5
	paddub $2, $4, $5
	psubub $2, $4, $5
	pmaxw $2, $4, $5
	pmaxh $2, $4, $5
	pminw $2, $4, $5
	pminh $2, $4, $5
	pcgtw $2, $4, $5
	pcgth $2, $4, $5
	pcgtb $2, $4, $5
	pceqw $2, $4, $5
	pceqh $2, $4, $5
	pceqb $2, $4, $5
	padsbh $2, $4, $5
	pand $2, $4, $5
	por $2, $4, $5
	pxor $2, $4, $5
	pnor $2, $4, $5
	pextlw $2, $4, $5
	pextuw $2, $4, $5
	pextlh $2, $4, $5
	pextuh $2, $4, $5
	pextlb $2, $4, $5
	pextub $2, $4, $5
	ppacw $2, $4, $5
	ppach $2, $4, $5
	ppacb $2, $4, $5
	pinth $2, $4, $5
	pinteh $2, $4, $5
	pcpyld $2, $4, $5
	pcpyud $2, $4, $5
	pabsw $2, $5
	pabsh $2, $5
	pext5 $2, $5
	ppac5 $2, $5
	pcpyh $2, $5
	pexeh $2, $5
	prevh $2, $5
	pexch $2, $5
	pexew $2, $5
	pexcw $2, $5
	prot3w $2, $5
	plzcw $2, $4
	psllh $2, $5, 5
	psrlh $2, $5, 5
	psrah $2, $5, 5
	psllw $2, $5, 5
	psrlw $2, $5, 5
	psraw $2, $5, 5
	psllvw $2, $5, $4
	psrlvw $2, $5, $4
	psravw $2, $5, $4
mmi_lanes_end:
# Single operations.
mmi_paddsb:
	paddsb $2, $4, $5
mmi_paddsb_end:
mmi_paddub:
	paddub $2, $4, $5
mmi_paddub_end:
mmi_psubub:
	psubub $2, $4, $5
mmi_psubub_end:
mmi_pabsh:
	pabsh $2, $5
mmi_pabsh_end:
mmi_pcgtw:
	pcgtw $2, $4, $5
mmi_pcgtw_end:
mmi_psllh17:
	psllh $2, $5, 17
mmi_psllh17_end:
mmi_pext5:
	pext5 $2, $5
mmi_pext5_end:
mmi_ppac5:
	ppac5 $2, $5
mmi_ppac5_end:
mmi_qfsrv:
	qfsrv $2, $4, $5
mmi_qfsrv_end:
mmi_pmfhl_lw:
	pmfhl.lw $2
mmi_pmfhl_lw_end:
mmi_pmfhl_uw:
	pmfhl.uw $2
mmi_pmfhl_uw_end:
mmi_pmfhl_slw:
	pmfhl.slw $2
mmi_pmfhl_slw_end:
mmi_pmfhl_lh:
	pmfhl.lh $2
mmi_pmfhl_lh_end:
mmi_pmfhl_sh:
	pmfhl.sh $2
mmi_pmfhl_sh_end:
mmi_pmthl_lw:
	pmthl.lw $4
mmi_pmthl_lw_end:
mmi_pmulth:
	pmulth $2, $4, $5
mmi_pmulth_end:
mmi_pmulth_rd0:
	pmulth $0, $4, $5
mmi_pmulth_rd0_end:
mmi_paddw_rd0:
	paddw $0, $4, $5
mmi_paddw_rd0_end:
mmi_pmultw:
	pmultw $2, $4, $5
mmi_pmultw_end:
mmi_pmultuw:
	pmultuw $2, $4, $5
mmi_pmultuw_end:
mmi_pmadduw:
	pmadduw $2, $4, $5
mmi_pmadduw_end:
mmi_pmaddw:
	pmaddw $2, $4, $5
mmi_pmaddw_end:
mmi_pmsubw:
	pmsubw $2, $4, $5
mmi_pmsubw_end:
mmi_pmaddh:
	pmaddh $2, $4, $5
mmi_pmaddh_end:
mmi_pmsubh:
	pmsubh $2, $4, $5
mmi_pmsubh_end:
mmi_phmadh:
	phmadh $2, $4, $5
mmi_phmadh_end:
mmi_phmsbh:
	phmsbh $2, $4, $5
mmi_phmsbh_end:
mmi_pdivw:
	pdivw $4, $5
mmi_pdivw_end:
mmi_pdivuw:
	pdivuw $4, $5
mmi_pdivuw_end:
mmi_pdivbw:
	pdivbw $4, $5
mmi_pdivbw_end:
mmi_plzcw:
	plzcw $2, $4
mmi_plzcw_end:
mmi_pmfhi:
	pmfhi $2
mmi_pmfhi_end:
mmi_pmflo:
	pmflo $2
mmi_pmflo_end:
mmi_pmthi:
	pmthi $4
mmi_pmthi_end:
mmi_pmtlo:
	pmtlo $4
mmi_pmtlo_end:
mmi_paddw_alias:
	paddw $4, $4, $5
mmi_paddw_alias_end:
# A small pipeline: the shift amount from MTSAB, a funnel shift, a pack, a multiply into HI/LO and a
# move back.
mmi_program:
	mtsab $6, 0
	qfsrv $2, $4, $5
	ppacw $3, $2, $2
	pmultw $7, $3, $3
	pmfhl.lw $8
mmi_program_end:
	nop
