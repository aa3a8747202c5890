// The console's internal hard disk on the ATA interface behind the SPEED chip: the task file, the
// command set, PIO and DMA data phases, and a flat image of 512-byte sectors kept sparse by an IO
// thread that writes what the guest's DMA writes queue for it.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The task file in the adapter's window.
namespace AtaReg
{
	inline constexpr u32 Data = 0x10000040;
	inline constexpr u32 Error = 0x10000042; // features when written
	inline constexpr u32 Nsector = 0x10000044;
	inline constexpr u32 Sector = 0x10000046;  // LBA bits 0 to 7
	inline constexpr u32 Lcyl = 0x10000048;    // LBA bits 8 to 15
	inline constexpr u32 Hcyl = 0x1000004A;    // LBA bits 16 to 23
	inline constexpr u32 Select = 0x1000004C;  // device
	inline constexpr u32 Status = 0x1000004E;  // command when written
	inline constexpr u32 Control = 0x1000005C; // alternate status when read
} // namespace AtaReg

class ATA
{
public:
	// A DMA data phase is ready to move through the FIFO.
	bool dmaReady = false;

	ATA();
	~ATA();
	ATA(const ATA&) = delete;
	ATA& operator=(const ATA&) = delete;

	// 0 on success, -1 on failure.
	int Open(const std::string& path);
	void Close();

	u16 Read(u32 addr, int width);
	void Write(u32 addr, u16 value, int width);

	// The DMA data phase: the bytes moved of `len`.
	int ReadDMAToFIFO(u8* dst, int len);
	int WriteDMAFromFIFO(u8* src, int len);

	void Async(u32 cycles);
	// The interface reset from SPD_R_IF_CTRL.
	void ATA_HardReset();

	// Runs on the IO thread before each queued write with its first sector and length; answering
	// false fails that write as a failed host write would. For tests, which may also hold the thread
	// in it; set while no image is open.
	using IoWriteHook = std::function<bool(s64 lba, u32 bytes)>;
	static void SetIoWriteHookForTest(IoWriteHook hook);

	// Task-file bits.
	static constexpr u8 StatusBSY = 0x80;
	static constexpr u8 StatusDRDY = 0x40;
	static constexpr u8 StatusDF = 0x20;
	static constexpr u8 StatusDSC = 0x10;
	static constexpr u8 StatusDRQ = 0x08;
	static constexpr u8 StatusERR = 0x01;
	static constexpr u8 ErrorABRT = 0x04;
	static constexpr u8 ErrorIDNF = 0x10;

private:
	struct WriteNode
	{
		std::atomic_bool ready{false};
		WriteNode* next = nullptr;
		std::unique_ptr<u8[]> data;
		u32 length = 0;
		s64 lba = 0;
	};

	// Registers and commands.
	u16 AlternateStatus() const;
	void WriteDevice(u8 value);
	void WriteControl(u8 value);
	void ClearInterrupt();
	void RequestInterrupt();
	void ResetState();
	void DiagnosticPrologue();
	void DiagnosticBody(bool asCommand);
	void SoftReset();
	void EndDataPhase();

	void IDE_ExecCmd(u8 command);
	bool PreCmd();
	void PostCmdNoData();
	void CmdNoDataAbort();
	void HDD_Unk();
	void IDE_CmdLBA48Transform(bool lba48);
	s64 HDD_GetLBA();
	void HDD_SetLBA(s64 lba);
	bool HDD_CanAccess(int& sectors);
	bool HDD_CanSeek();
	bool HDD_CanAssessOrSetError();
	void HDD_SetErrorAtTransferEnd();
	void SetIdnfFromSeek(u8 error);

	void HDD_Nop();
	void HDD_Recalibrate();
	void HDD_ReadSectors(bool lba48);
	void HDD_ReadMultiple(bool lba48);
	void HDD_ReadPIO(bool lba48);
	void HDD_ReadDMA(bool lba48);
	void HDD_WriteDMA(bool lba48);
	void HDD_ReadVerifySectors(bool lba48);
	void HDD_SeekCmd();
	void HDD_ExecuteDeviceDiag(bool asCommand);
	void HDD_InitDevParameters();
	void HDD_SetMultipleMode();
	void HDD_IdleImmediate();
	void HDD_Idle();
	void HDD_FlushCache();
	void HDD_SetFeatures();

	// Identify data and SMART.
	void CreateHDDinfo(u64 sectors);
	void HDD_IdentifyDevice();
	void HDD_Smart();
	void SMART_SetAutoSaveAttribute();
	void SMART_ReturnStatus();
	void SMART_ExecuteOfflineImmediate();

	// Data phases.
	using Continuation = void (ATA::*)();
	void HDD_ReadSync(Continuation next);
	void DRQCmdDMADataToHost();
	void PioFirstBlock();
	void PioEndBlock();
	u16 ATAreadPIO();
	bool DmaModeSelected() const;

	// The image and the IO thread.
	bool IO_Read();
	void IO_Thread();
	bool IO_Write();
	bool IO_WriteRange(u64 offset, const u8* data, u64 length);
	bool IO_SparseZero(u64 offset, u64 length);
	bool IO_SparseCacheLoad();
	void InitSparseSupport();
	void DisableSparse();
	bool QueueEmpty() const;
	void EnqueueWrite(std::unique_ptr<u8[]> data, u32 length, s64 lba);
	void FreeQueue();
	// A failed image access: the log line, one report to the host and a request to stop the machine.
	void ReportIoFailure(const char* message);
	// A command that ends after the queue drained or a flush: with ERR and ABRT when a queued write
	// failed since the last such completion.
	void CompleteAfterWrites();

	int sectorCount = 0;
	bool lba48Supported = false;
	int hddImage = -1;
	u64 hddImageSize = 0;
	bool sparseEnabled = false;
	u64 sparseBlockSize = 4096;
	u64 sparseCacheOffset = 0;
	std::vector<u8> sparseCache;
	bool sparseCacheLoaded = false;
	int imageFd = -1;

	int transferPioMode = 4;
	int transferMdmaMode = 2;
	int transferUdmaMode = -1;
	u8 heads = 16;
	u8 sectorsPerTrack = 63;
	u16 cylinders = 0;
	u8 multipleSectorSetting = 128;
	u16 identifyData[256] = {};
	bool lba48Command = false;
	bool smartEnabled = true;
	bool writeCacheEnabled = true;

	u8 commandReg = 0;
	bool interruptsEnabled = false;
	bool hobSelected = false;
	u8 errorReg = 0;
	u8 deviceReg = 0;
	u8 featureReg = 0, featureRegHob = 0;
	u8 lbaLowReg = 0, lbaLowRegHob = 0;
	u8 lbaMidReg = 0, lbaMidRegHob = 0;
	u8 lbaHighReg = 0, lbaHighRegHob = 0;
	u8 sectorCountReg = 0, sectorCountRegHob = 0;
	u8 statusReg = 0;
	s8 dscOverride = 0;
	bool interruptPending = false;
	bool completionPending = false;

	std::unique_ptr<u8[]> writeBuffer;
	int writeBufferSize = 0;
	s64 writeLba = 0;
	// The data phase that dmaReady announces moves data to the disk.
	bool dmaWrite = false;

	std::atomic<WriteNode*> writeQueueTail{nullptr};
	WriteNode* writeQueueHead = nullptr;
	// Queued writes not yet on the image: the queue is drained when this is 0.
	std::atomic<u32> writeQueuePending{0};
	std::thread ioThread;
	bool ioThreadRunning = false;
	std::mutex ioMutex;
	std::condition_variable ioReadyCondition;
	bool ioThreadIdle = true;
	std::condition_variable ioWakeCondition;
	std::atomic_bool ioClose{false};
	bool ioWrite = false;
	// A queued write failed and the guest has not been told yet; the host is told once per image.
	std::atomic_bool ioWriteFailed{false};
	std::atomic_bool ioFailureReported{false};

	int readTransferred = 0;
	int writeTransferred = 0;
	int readBufferSize = 0;
	std::unique_ptr<u8[]> readBuffer;
	int pioPosition = 0;
	int pioLength = 0;
	u16 pioBuffer[256] = {};
	int pioSectorsPerBlock = 1;
	Continuation pioEndBlockHandler = nullptr;
	bool smartAutosave = true;
};
