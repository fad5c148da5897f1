<?php
$a = <<<EOT
  x {$y["}"]} ${z}
  EOT;
$b = <<<'N'
raw
N;
#[Attr([1])]
function f(int $a) { return (int) $a . 1 . 5; }
__halt_compiler(); data