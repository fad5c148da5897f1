<?xml version="1.0"?>
<?php /* c */ $s = "a{$b['c']}d" . `ls` . 'e\''; // x ?>

