// The GS state's side of the display model: the video mode and field rate read from the privileged
// registers, and the short refresh run when a renderer opens or a state is restored.
#include "GSState.h"

#include "common/Console.h"

#include <bit>

namespace
{
	// Where the unknown-mode message sends its reader.
	constexpr const char* kIssueTrackerAddress = "https://quorel.invalid/issues";

	// A privileged register read through its layout; the block stores each as a 64-bit value.
	template <class T, class R>
	T PrivReg(const R& r)
	{
		if constexpr (requires { r.U64; })
			return std::bit_cast<T>(r.U64);
		else
			return std::bit_cast<T>(static_cast<u64>(r));
	}
} // namespace

GSVideoMode GSState::GetVideoMode() const
{
	const auto smode1 = PrivReg<GSRegSMODE1>(m_priv_regs->SMODE1);
	const auto smode2 = PrivReg<GSRegSMODE2>(m_priv_regs->SMODE2);
	switch (smode1.CMOD)
	{
		case 1: return GSVideoMode::Unknown;
		case 2: return GSVideoMode::NTSC;
		case 3: return GSVideoMode::PAL;
		default: break;
	}
	if (smode1.LC == 32 && !smode2.INT)
		return GSVideoMode::SDTV_480p;
	if (smode1.LC == 22)
		return smode2.INT ? GSVideoMode::HDTV_1080i : GSVideoMode::HDTV_720p;
	return GSVideoMode::VESA;
}

bool GSState::isReallyInterlaced() const
{
	return (PrivReg<u64>(m_priv_regs->SYNCV) & 1) != 0 && PrivReg<GSRegSMODE1>(m_priv_regs->SMODE1).CMOD != 0;
}

float GSState::GetTvRefreshRate() const
{
	const auto smode1 = PrivReg<GSRegSMODE1>(m_priv_regs->SMODE1);
	const auto smode2 = PrivReg<GSRegSMODE2>(m_priv_regs->SMODE2);
	if (smode1.CMOD == 2)
		return 59.940056f;
	if (smode1.CMOD == 3)
		return 50.0f;
	if (smode1.CMOD == 0)
	{
		if (smode1.LC == 22)
			return 60.0f;
		if (smode1.LC == 32 && !smode2.INT)
			return 59.940056f;
	}
	Console.Error("GS: Unknown video mode. Please report: %s", kIssueTrackerAddress);
	return 0.0f;
}

void GSState::ResetPCRTC()
{
	// Nothing to read before the bridge has handed over its register block.
	if (!m_priv_regs)
		return;
	m_pcrtc.SetVideoMode(GetVideoMode());
	m_pcrtc.EnableDisplays(
		PrivReg<GSRegPMODE>(m_priv_regs->PMODE), PrivReg<GSRegSMODE2>(m_priv_regs->SMODE2), isReallyInterlaced());
	m_pcrtc.SetRects(0, PrivReg<GSRegDISPLAY>(m_priv_regs->DISPLAY1), PrivReg<GSRegDISPFB>(m_priv_regs->DISPFB1));
	m_pcrtc.SetRects(1, PrivReg<GSRegDISPLAY>(m_priv_regs->DISPLAY2), PrivReg<GSRegDISPFB>(m_priv_regs->DISPFB2));
}
