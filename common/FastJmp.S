// fastjmp for x86-64 System V: only the callee-saved state is kept; no signal mask.
        .text

        .globl  fastjmp_set
        .hidden fastjmp_set
        .type   fastjmp_set, @function
fastjmp_set:
        .cfi_startproc
        movq    (%rsp), %rax            // return address
        leaq    8(%rsp), %rcx           // stack pointer after returning
        movq    %rcx, 0(%rdi)
        movq    %rax, 8(%rdi)
        movq    %rbx, 16(%rdi)
        movq    %rbp, 24(%rdi)
        movq    %r12, 32(%rdi)
        movq    %r13, 40(%rdi)
        movq    %r14, 48(%rdi)
        movq    %r15, 56(%rdi)
        xorl    %eax, %eax
        ret
        .cfi_endproc
        .size   fastjmp_set, .-fastjmp_set

        .globl  fastjmp_jmp
        .hidden fastjmp_jmp
        .type   fastjmp_jmp, @function
fastjmp_jmp:
        .cfi_startproc
        movl    %esi, %eax
        movq    0(%rdi), %rsp
        movq    16(%rdi), %rbx
        movq    24(%rdi), %rbp
        movq    32(%rdi), %r12
        movq    40(%rdi), %r13
        movq    48(%rdi), %r14
        movq    56(%rdi), %r15
        jmpq    *8(%rdi)
        .cfi_endproc
        .size   fastjmp_jmp, .-fastjmp_jmp

        .section .note.GNU-stack,"",@progbits
