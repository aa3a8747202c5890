// Double-precision FFT of real signals whose length is a power of two. A forward plan turns N real
// samples into the N/2 + 1 bins of the non-negative frequencies; an inverse plan turns such bins back
// into N real samples, without the 1/N scaling.
#pragma once

#include "common/Types.h"

#include <complex>
#include <vector>

class RealFFT
{
public:
	// `size` is a power of two, at least 2.
	RealFFT(u32 size, bool inverse);

	u32 GetSize() const { return m_size; }
	bool IsInverse() const { return m_inverse; }

	// Forward plans: `in` holds N samples, `out` receives N/2 + 1 bins.
	void Forward(const double* in, std::complex<double>* out);
	// Inverse plans: `in` holds N/2 + 1 bins (the rest follow by symmetry), `out` receives N samples.
	void Inverse(const std::complex<double>* in, double* out);

private:
	// In-place complex transform of the half-length packed signal; conjugated twiddles when inverse.
	void Transform(std::complex<double>* data) const;

	u32 m_size;
	u32 m_half;
	bool m_inverse;
	std::vector<u32> m_bit_reverse;
	std::vector<std::complex<double>> m_twiddles; // e^(-/+ 2 pi i k / (N/2)), k < N/4
	std::vector<std::complex<double>> m_split;    // e^(-/+ 2 pi i k / N), k <= N/2
	std::vector<std::complex<double>> m_work;
};
